// Extern inflows from table files, observed discharges with their fit sums
// and tables, and the release of the routing.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "routing_fixture.h"

using namespace routing_test;

namespace {

// Storage 0 and a short channel: the inflow of a step leaves in the same step.
const std::string kPassing = " =0 =10 =5 =20 =50 =30 =15 =0.001 =10 =10\n";

// Hourly rows from 1 April 2021, hour 1, one value column each.
std::string HourlyRows(const std::vector<double>& values, int firstHour = 1) {
    // Hours past 23 roll into the next day as hour 0: from hour 1 on, the value at k = 22 is 1
    // April 23 h and the one at k = 23 is 2 April 0 h. Run dates its steps the same way, so value
    // k belongs to step k + 1.
    std::string rows = "YY MM DD HH Q\n";
    for (std::size_t k = 0; k < values.size(); ++k) {
        const int hour = firstHour + static_cast<int>(k);
        std::ostringstream row;
        row << "2021 4 " << 1 + hour / 24 << " " << hour % 24 << " " << values[k] << "\n";
        rows += row.str();
    }
    return rows;
}

class ObservedRouting : public RoutingModel {
protected:
    ObservedRouting() { UseZones({100, 0.2, 0.3, 0.5}); }

    // A failed Build comes back as a null pointer before any set-up, so tests assert the model
    // first. The runoff row has one entry more than there are subbasins because they count from 1.
    // The model gets the address of the member runoff, so later writes to runoff[0] reach the next
    // Step without another call.
    std::unique_ptr<abflussmodellklasse> Start(const std::string& control) {
        auto model = Build(control);
        if (!model) return model;
        runoff.rows = {std::vector<double>(static_cast<std::size_t>(settings.zoneCount) + 1, 0.0)};
        model->SetTotalRunoff(&runoff);
        model->InitializeRouting();
        model->SetInitialized(1);
        return model;
    }

    // Steps from hour 1 of 1 April with subbasin 2 carrying the given runoff.
    void Run(abflussmodellklasse& model, const std::vector<double>& subbasin2) {
        // The date comes from the index alone: a second call starts again at 1 h of 1 April, while
        // the model goes on counting its steps.
        for (std::size_t k = 0; k < subbasin2.size(); ++k) {
            runoff[0] = {0, 0, subbasin2[k], 0};
            const int hour = 1 + static_cast<int>(k);
            model.Step(hour % 24, 1 + hour / 24, 4, 2021);
        }
    }

    // Value of subbasin `column` (1-based) in the line of a fit table.
    double FitValue(const std::string& label, int lag, int column) {
        // The tabs are part of the searched text, so lag 1 does not match lag 10. Case matters
        // too: lag 0 is looked up with upper case labels, other lags with lower case ones. A
        // missing line gives a non-fatal failure and NAN, which fails the caller's comparison as
        // well.
        std::istringstream lines(ReadFile(capture.dir() / "qstat.txt"));
        std::string line;
        const std::string head = label + "\t" + std::to_string(lag) + "\t";
        while (std::getline(lines, line)) {
            if (line.rfind(head, 0) != 0) continue;
            std::istringstream fields(line.substr(head.size()));
            double value = 0;
            for (int c = 0; c < column; ++c) fields >> value;
            return value;
        }
        ADD_FAILURE() << "no line " << head;
        return NAN;
    }

    static int Count(const std::string& text, const std::string& what) {
        int count = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }

    SubbasinTracerArray runoff;
    // Subbasin 2 has no description: its statistic value is its own runoff.
    const std::string network = "TG 3 =100 =1\nOL 1" + kPassing + "[end]\n";
    // After the number of entries, each line pairs a subbasin with its value column, counted after
    // the four date columns.
    const std::string gauge2 = "1 descriptor\n2 1\n";
};

}  // namespace

TEST_F(ObservedRouting, FitTablesOfFiveStepsAndOfTwo) {
    std::vector<double> observed{1, 4, 4, 5, 0};
    // The window looks ten observations ahead, so the file has to be longer than the five steps.
    observed.resize(30, 3);
    WriteFile(capture.dir() / "observed.txt", HourlyRows(observed));
    auto model = Start(Section(network, "1 1000 30 4\n", gauge2));
    ASSERT_TRUE(model) << capture.Take();
    Run(*model, {2, 3, 6, 4, 6});
    model->ReleaseModule();
    // The pair with observation 0 drops out. The other four have differences 1, -1, 2, -1 and an
    // observation variance of (58 - 14 * 14 / 4) / 3 = 3, so R-square is 1 - (7 / 3) / 3 = 0.2222.
    // The second value first takes off the mean difference: 1 - ((7 - 1 / 4) / 3) / 3 = 0.25.
    EXPECT_NEAR(FitValue("LIN. R-SQUARE", 0, 2), 0.2222, 1e-9);
    EXPECT_NEAR(FitValue("COEFF.VAR.LIN", 0, 2), 0.25, 1e-9);
    // Logarithms of the four pairs with o > 0.
    const double d[] = {std::log(2.0), std::log(3.0 / 4), std::log(6.0 / 4), std::log(4.0 / 5)};
    const double o[] = {0, std::log(4.0), std::log(4.0), std::log(5.0)};
    double sd = 0, sdd = 0, so = 0, soo = 0;
    for (int k = 0; k < 4; ++k) sd += d[k], sdd += d[k] * d[k], so += o[k], soo += o[k] * o[k];
    const double var = (soo - so * so / 4) / 3;
    // The expected value is rounded to four decimals like the table entry; unrounded it would miss
    // the tolerance of 1e-9.
    EXPECT_NEAR(FitValue("LOG. R-SQUARE", 0, 2), std::round((1 - sdd / 3 / var) * 1e4) / 1e4, 1e-9);
    EXPECT_NEAR(FitValue("COEFF.VAR.LOG", 0, 2), std::round((1 - (sdd - sd * sd / 4) / 3 / var) * 1e4) / 1e4, 1e-9);
    // An ungauged subbasin keeps the value of too few pairs.
    EXPECT_EQ(FitValue("lin. R-square", -3, 1), 1);

    auto shortRun = Start(Section(network, "1 1000 30 4\n", gauge2));
    ASSERT_TRUE(shortRun);
    // Two steps give a lag at most two pairs, which is too few for a statistic, so all four tables
    // show 1.
    Run(*shortRun, {2, 3});
    shortRun->ReleaseModule();
    for (const char* label : {"lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"}) {
        for (int lag : {-10, -1, 1, 10}) EXPECT_EQ(FitValue(label, lag, 2), 1) << label << " " << lag;
    }
}

TEST_F(ObservedRouting, ConstantObservationsGiveOneInEveryTable) {
    // Summed plainly, five times 0.3 leaves a variance of -1.4e-17, not 0.
    WriteFile(capture.dir() / "observed.txt", HourlyRows(std::vector<double>(30, 0.3)));
    auto model = Start(Section(network, "1 1000 30 4\n", gauge2));
    ASSERT_TRUE(model) << capture.Take();
    Run(*model, {2, 3, 6, 4, 6});
    model->ReleaseModule();
    // Compared exactly: with no variance in the observations the quotient has no meaning, and a
    // tiny rounding remainder as divisor would give a huge number instead of 1.
    for (const char* label : {"LIN. R-SQUARE", "LOG. R-SQUARE", "COEFF.VAR.LIN", "COEFF.VAR.LOG"}) {
        EXPECT_EQ(FitValue(label, 0, 2), 1) << label;
    }
    for (int lag : {-10, -1, 1, 10}) EXPECT_EQ(FitValue("lin. R-square", lag, 2), 1) << lag;
}

TEST_F(ObservedRouting, TheWindowPairsLagsWithTheRightObservations) {
    std::vector<double> observed(30);
    // The observation of step s is s, so a sum of differences shows which row of the file was
    // paired.
    for (std::size_t k = 0; k < observed.size(); ++k) observed[k] = 1 + static_cast<double>(k);
    WriteFile(capture.dir() / "observed.txt", HourlyRows(observed));
    auto model = Start(Section(network, "1 1000 30 4\n", gauge2));
    ASSERT_TRUE(model);
    Run(*model, {2});
    // Block of subbasin 2: count, sum of differences (routed 2 less the observation), ...
    const auto block = [&](int row, int field) { return model->fitSums[static_cast<std::size_t>(row)][12 + field]; };
    // Row 10 pairs values of the same step. Rows 11 to 20 look ahead, from observation 2 in row 11
    // to 11 in row 20. Rows 0 to 9 would need observations from before the start and hold the
    // first one instead.
    for (int row = 0; row <= 10; ++row) EXPECT_EQ(block(row, 1), 2 - 1) << row;
    for (int row = 11; row <= 20; ++row) EXPECT_EQ(block(row, 1), 2 - (row - 9)) << row;
    EXPECT_EQ(block(10, 3), 1);
    // The registry gets the next step's observation of the gauged subbasin.
    const StatisticRegistryEntry& entry = registry[model->observedRegistryEntry];
    EXPECT_EQ(entry.values[2], 2);
    EXPECT_EQ(entry.values[1], 0);

    // Offset 5: the sums start with the sixth step.
    const std::string offset = Section(network, "1 1000 30 4\n", gauge2);
    // Just the digit is exchanged. If the fixture's text changed, find would give npos and replace
    // would throw, so the test cannot run on with offset 0.
    auto late = Start(std::string(offset).replace(offset.find("0 fit offset"), 1, "5"));
    ASSERT_TRUE(late);
    Run(*late, {2, 2, 2, 2, 2});
    EXPECT_EQ(late->fitSums[10][12], 0);
    // This sixth step is dated 1 h again, yet it is paired with observation 6: the window advances
    // by steps, not by dates.
    Run(*late, {2});
    EXPECT_EQ(late->fitSums[10][12], 1);
    EXPECT_EQ(late->fitSums[10][13], 2 - 6);
}

TEST_F(ObservedRouting, TheEndOfTheFileAndNoFile) {
    WriteFile(capture.dir() / "observed.txt", HourlyRows(std::vector<double>(15, 2)));
    auto model = Start(Section(network, "1 1000 30 4\n", gauge2));
    ASSERT_TRUE(model);
    // Take also empties the log, so the counts below cover just the steps since the last call.
    capture.Take();
    Run(*model, std::vector<double>(3, 1));
    EXPECT_EQ(Count(capture.Take(), "end of discharge file reached!"), 0);
    model->Step(4, 1, 4, 2021);  // L - 11
    EXPECT_EQ(Count(capture.Take(), "end of discharge file reached!"), 1);
    for (int hour = 5; hour <= 16; ++hour) model->Step(hour, 1, 4, 2021);
    const std::string text = capture.Take();
    EXPECT_EQ(Count(text, "end of discharge file reached!"), 9);  // steps 5..13
    EXPECT_EQ(Count(text, "observed runoff: actual date "), 3);  // steps 14..16
    EXPECT_NE(text.find("observed runoff: actual date 1.4.2021 14h not found (end of discharge file at "
                        "1.4.2021, 15h)"),
              std::string::npos)
        << text;
    EXPECT_EQ(model->fitSums[10][12], 13);  // steps 1..13

    std::filesystem::remove(capture.dir() / "observed.txt");
    const std::string section = Section(network, "1 1000 30 4\n", gauge2);
    // With switch 2 an observation would also replace the routed runoff, so a missing file has to
    // reset the switch of the description besides the flag of the model.
    auto none = Start(std::string(section).replace(section.find("1 switch"), 1, "2"));
    ASSERT_TRUE(none) << capture.Take();
    const std::string opened = capture.Take();
    EXPECT_NE(opened.find("error opening observed.txt\nRouting will be done without comparison to observed "
                          "discharge data!\n"),
              std::string::npos)
        << opened;
    EXPECT_EQ(none->observedFlag, 0);
    EXPECT_EQ(none->descriptions[1]->observedSwitch, 0);
    Run(*none, {1, 1});
    none->ReleaseModule();
    EXPECT_EQ(capture.Take().find("observed runoff"), std::string::npos);
    EXPECT_EQ(ReadFile(capture.dir() / "qstat.txt").find("R-SQUARE"), std::string::npos);

    WriteFile(capture.dir() / "observed.txt", "only a header\n");
    // A file that exists but has no data row stops the build, unlike a missing file.
    EXPECT_FALSE(Build(Section(network, "1 1000 30 4\n", gauge2)));
    EXPECT_EQ(error, 203);
    EXPECT_NE(capture.Take().find("error analysing or reading observed.txt at row "), std::string::npos);
}

TEST_F(ObservedRouting, ColumnsOutsideTheFileAreNoGauges) {
    WriteFile(capture.dir() / "observed.txt", HourlyRows(std::vector<double>(20, 2)));
    auto model = Start(Section(network, "1 1000 30 4\n", "2 descriptors\n1 -3\n2 2\n"));
    ASSERT_TRUE(model) << capture.Take();
    // The file has one value column, so both -3 and 2 lie outside it and become 0, the mark for no
    // gauge.
    EXPECT_EQ(model->observedColumn, (std::vector<int>{0, 0, 0, 0}));
    Run(*model, {1});
    EXPECT_EQ(model->fitSums[10][6], 0);
    EXPECT_EQ(model->fitSums[10][12], 0);
}

TEST_F(ObservedRouting, AGaugedTributaryCarriesItsObservation) {
    WriteFile(capture.dir() / "observed.txt", HourlyRows({4, 4, -1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
    const std::string section = Section(network, "1 1000 30 4\n", "1 descriptor\n1 1\n");
    auto model = Start(std::string(section).replace(section.find("1 switch"), 1, "2"));
    ASSERT_TRUE(model) << capture.Take();
    // The history starts with the first observation, not with the runoff, so steps 1 and 2 give
    // the same outlet although the runoff of subbasin 1 is 1 and not 4.
    EXPECT_EQ(model->inflowHistory[0][1][1], 4);
    runoff[0] = {0, 1, 0, 0};
    model->Step(1, 1, 4, 2021);
    const double observedOutlet = model->routedFlow[0][3];
    model->Step(2, 1, 4, 2021);
    EXPECT_NEAR(model->routedFlow[0][3], observedOutlet, observedOutlet * 1e-9);
    model->Step(3, 1, 4, 2021);  // -1 falls back on the runoff of subbasin 1
    EXPECT_LT(model->routedFlow[0][3], observedOutlet);
}

TEST_F(ObservedRouting, ExternInflowsReadTheirLinePerStep) {
    // The entry names the file, the row where the search starts and the column, here counted with
    // the four date columns: 5 is the first value.
    const std::string extern1 = "TG 3 =100 =1\nZL 1 = extern inflow.txt 1 5" + kPassing + "[end]\n";
    WriteFile(capture.dir() / "inflow.txt", HourlyRows({-9999, 10, -9999, 20}));
    auto model = Start(Section(extern1));
    ASSERT_TRUE(model) << capture.Take();
    routingclass& route = *model->descriptions[1];
    EXPECT_EQ(route.inflowValue[0][1], -9999);
    EXPECT_EQ(model->inflowHistory[0][4][1], 0);
    // -9999 marks a missing value and counts as no inflow; 10 and 20 arrive as 3.6 and 7.2 on the
    // place after the three subbasins.
    const std::vector<double> expected{0, 3.6, 0, 7.2};
    for (int step = 1; step <= 4; ++step) {
        runoff[0] = {0, 0, 0, 0};
        model->Step(step, 1, 4, 2021);
        EXPECT_NEAR(model->routedFlow[0][4], expected[static_cast<std::size_t>(step - 1)], 1e-12) << step;
    }
    // The line of step 1 is read while building, and the four rows last for four steps; the fifth
    // finds none.
    EXPECT_EQ(ThrownCode([&] { model->Step(5, 1, 4, 2021); }), 39);
    EXPECT_NE(capture.Take().find("error reading from inflow.txt (or from its buffer) for inflow 1\nreached "
                                  "end of file!\n"),
              std::string::npos);

    // The row number counts the header; the start is searched from there on.
    WriteFile(capture.dir() / "inflow.txt", HourlyRows({5, 6, 7}, 0) + "2021 4 1 4 9\n");
    // The header is row 1 and 0 h is row 2, so row 3 is 1 h with the value 6. The gap at 3 h is
    // noticed when step 3 meets the row of 4 h.
    auto later = Start(Section("TG 3 =100 =1\nZL 1 = extern inflow.txt 3 5" + kPassing + "[end]\n"));
    ASSERT_TRUE(later) << capture.Take();
    EXPECT_EQ(later->descriptions[1]->inflowValue[0][1], 6);
    later->Step(1, 1, 4, 2021);
    later->Step(2, 1, 4, 2021);
    EXPECT_EQ(ThrownCode([&] { later->Step(3, 1, 4, 2021); }), 36);
    EXPECT_NE(capture.Take().find("error comparing dates in inflow.txt:\n     read: 2021.4.1, 4. h,\nshould "
                                  "be: 2021.4.1, 3. h.\n"),
              std::string::npos);

    struct Case {
        std::string rows;
        std::string entry;
        int code;
        std::string message;
    };
    // In turn: a column past the five present, a row past the end, a table that starts an hour
    // late, and a year of 121, which is accepted as 2021 (1900 + 121).
    const Case cases[] = {
        {HourlyRows({1}), "inflow.txt 1 6", 38,
         "there is not the required number of columns in inflow.txt for reading ZL[1] and the follwoing 0 "
         "tracer values starting from column 6\n"},
        {HourlyRows({1}), "inflow.txt 9 5", 38, "error searching in inflow.txt for row 9\nactual reached row: 2\n"},
        {HourlyRows({1}, 2), "inflow.txt 1 5", 38,
         "starting date 1.4.2021, 1. h in inflow.txt not found (search started at row 1)\n"},
        {"YY\n121 4 1 1 2.5\n", "inflow.txt 1 5", 0, ""},
    };
    for (const Case& c : cases) {
        WriteFile(capture.dir() / "inflow.txt", c.rows);
        auto built = Build(Section("TG 3 =100 =1\nZL 1 = extern " + c.entry + kPassing + "[end]\n"));
        EXPECT_EQ(error, c.code) << c.entry;
        const std::string text = capture.Take();
        if (c.code != 0) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        } else {
            EXPECT_EQ(built->descriptions[1]->inflowValue[0][1], 2.5);
        }
    }
}

TEST_F(ObservedRouting, TheReleaseNamesEveryChannelAndInflow) {
    const std::string descriptions = "TG 3 =100 =1\nOL 1" + kPassing + "SUMTRIB 2&4" + kPassing +
                                     "ZL 1 = constant 2" + kPassing + "[end]\n";
    // SUMTRIB 2&4 needs a fourth subbasin, so the three of the constructor are replaced before
    // Start.
    UseZones({100, 0.2, 0.3, 0.4, 0.1});
    auto model = Start(Section(descriptions));
    ASSERT_TRUE(model) << capture.Take();
    capture.Take();
    model->ReleaseModule();
    const std::string text = capture.Take();
    EXPECT_NE(text.find(" free memory TG 3, OL 1 (Subb. 1), OL 2 (Subb. 2, 4), (only ZL's), --> ZLs... 1, Rest..."),
              std::string::npos)
        << text;
    EXPECT_TRUE(model->descriptions.empty());
    EXPECT_TRUE(model->routedFlow.empty());
}

TEST_F(ObservedRouting, TracerStatisticsShowTheRoutedConcentrations) {
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "tritium";
    tracers[1].radioactive = 1;
    tracers[1].half_time = 8;
    tracers[1].statext = "stat";
    tracers[1].statcode = 2001;
    settings.tracerCount = 1;
    // The model works on this table through the pointer, so the vector has to stay alive and must
    // not grow while the model is used.
    settings.tracerTable = tracers.data();
    // Start is not used here because it supplies one row of runoff, and a tracer needs a second
    // row for its concentrations.
    auto model = Build(Section(network));
    ASSERT_TRUE(model) << capture.Take();
    // 1.4427 is 1 / ln 2, so the factor is 0.5 to the power of (1 / 24) / 8, about 0.9964 per
    // hour. Four subinterval factors multiplied give the factor of the step.
    EXPECT_DOUBLE_EQ(model->tracerDecay[1], std::exp(-(1.0 / 24) / (1.442695041111 * 8)));
    EXPECT_DOUBLE_EQ(model->tracerSubintervalDecay[1], std::exp(-(1.0 / 24 / 4) / (1.442695041111 * 8)));
    runoff.rows = {{0, 1, 2, 3}, {0, 5, 7, 9}};
    model->SetTotalRunoff(&runoff);
    model->InitializeRouting();
    model->SetInitialized(1);
    model->Step(1, 1, 4, 2021);
    // Copied before the release, which empties routedFlow.
    const std::vector<double> shown(model->routedFlow[1].begin() + 1, model->routedFlow[1].begin() + 4);
    model->ReleaseModule();
    const std::string text = ReadFile(capture.dir() / "trirouti.sta");
    EXPECT_NE(text.find("tracer concentration for tracer 1 (tritium) "), std::string::npos) << text;
    std::istringstream lines(text);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) last = line;
    std::istringstream fields(last);
    std::string field;
    // Four fields precede the concentrations of the subbasins.
    for (int f = 0; f < 4; ++f) fields >> field;
    for (const double value : shown) {
        ASSERT_TRUE(fields >> field) << last;
        EXPECT_NEAR(std::stod(field), value, std::fabs(value) * 1e-5) << last;
    }
}
