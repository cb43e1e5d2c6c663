/*
 * Checks how one variable's section of a control file becomes a MeteoSection and which sentence
 * the banner function writes for it. Section() joins a head (method, station and regression or
 * parameter lines), the shared middle and a scenario tail into a file text. Read() hands that text
 * to the reader, and the tests compare the resulting fields. The place of a value in the section
 * decides its field, not the remark beside it. Failing input is checked by the thrown code
 * together with the last text on the console.
 */
#include "meteo/meteo_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/control_file_module.h"

namespace {

// Lines 4 to 17: the same for every method.
const std::string kMiddle =
    "temp.grd          name of the result grid\n"
    "21                grid write code\n"
    "1.5               scaling factor\n"
    "temp.stat 1001    statistic file and code\n"
    "9999              nodata\n"
    "2                 idw weight\n"
    "0.25              idw fraction\n"
    "30000             maximum distance\n"
    "45                anisotropy slope\n"
    "0.5               anisotropy b/a\n"
    "-40               lower limit\n"
    "-41               replacement below\n"
    "50                upper limit\n"
    "51                replacement above\n";

// A section of another variable in front, so that the search must skip it.
const std::string kOtherSection = "[precipitation]\n1\nprec.txt\nnone\n";

// The head must bring the lines up to the regression or parameter line, because kMiddle follows
// directly. The closing section header gives the reader something to run into when the scenario
// part is too short.
std::string Section(const std::string& head, const std::string& scenario = "0   SzenUse\n") {
    return kOtherSection + "[temperature]\n" + head + kMiddle + scenario + "[next_section]\n1\n";
}

// Changes the first occurrence and leaves the caller's string alone, as text is a copy. The
// searched piece must be present: otherwise find() gives npos and replace() throws
// std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The module name picks the section, so "temperature" has to match the header that Section()
// writes. The log goes through capture, where the failure tests pick up the messages.
class MeteoSectionTest : public ControlFileModuleTest {
protected:
    MeteoSectionTest() { module.moduleName = "temperature"; }

    MeteoSection Read(const std::string& content) {
        UseControlFile(content);
        return ReadMeteoSection(module, capture.log());
    }
    // The zone grid and control file names are fixed here and come back word for word in the
    // expected sentences. Neither is taken from the section.
    std::string Banner(const MeteoSection& section) {
        return WriteMethodBanner(capture.log(), section, "zones.asc", "run.ctl");
    }
};

// Method 1 still has a regression line in its section, which is read and kept although the banner
// does not mention it. Remarks behind the values must not disturb the next line.
TEST_F(MeteoSectionTest, ReadsEveryLineOfAnIdwSectionWithPercentScenarios) {
    const MeteoSection s = Read(Section(
        "1   method\n"
        "stations.txt  AdditionalColumns=2  station data\n"
        "unused.reg        regression file\n",
        "1   SzenUse\n"
        "3   SzenMeth\n"
        "2   SzenNum\n"
        "100 200 10 20 30 40 50 60\n"
        "70 80 90 100 -50 0 trailing text 1 2 3\n"
        "300 400 1 2 3 4 5 6 7 8 9 10 11 12\n"));

    EXPECT_EQ(s.variableName, "temperature");
    EXPECT_EQ(s.method, 1);
    ASSERT_EQ(s.stationFileCount, 1);
    ASSERT_EQ(s.stationFiles.size(), 1u);
    EXPECT_EQ(s.stationFiles[0].fileName, "stations.txt");
    // The whole line is kept, line break included, next to the file name. The count of additional
    // columns is found inside the remark by its keyword.
    EXPECT_EQ(s.stationFiles[0].line, "stations.txt  AdditionalColumns=2  station data\n");
    EXPECT_EQ(s.stationFiles[0].additionalColumns, 2);
    EXPECT_EQ(s.regressionFileName, "unused.reg");
    EXPECT_EQ(s.resultGridName, "temp.grd");
    EXPECT_EQ(s.gridWriteCode, 21);
    EXPECT_EQ(s.scalingFactor, 1.5);
    EXPECT_EQ(s.statisticFileName, "temp.stat");
    EXPECT_EQ(s.statisticCode, 1001);
    EXPECT_EQ(s.nodata, 9999);
    EXPECT_EQ(s.nodataInt, 9999);
    // With nodata 9999 both markers are -10000, so a missing result can be told from the nodata
    // number itself.
    EXPECT_EQ(s.MissingValue(), -10000);
    EXPECT_EQ(s.IntegerMarker(), -10000);
    EXPECT_EQ(s.idwWeight, 2);
    EXPECT_EQ(s.idwFraction, 0.25);
    // Weight 2: the distance is kept squared, the banner shows it as written.
    EXPECT_EQ(s.maxDistance, 9e8);
    // 30000 * 30000 = 9e8, so the squared value would be a wrong text for the banner. The distance
    // as written is therefore a field of its own.
    EXPECT_EQ(s.maxDistanceAsWritten, 30000);
    EXPECT_EQ(s.anisotropySlope, 45);
    EXPECT_EQ(s.anisotropyRatio, 0.5);
    // Lines 14 to 17 in reading order, whatever the prompts of 15 and 16 say.
    EXPECT_EQ(s.lowerLimit, -40);
    EXPECT_EQ(s.lowerReplacement, -41);
    EXPECT_EQ(s.upperLimit, 50);
    EXPECT_EQ(s.upperReplacement, 51);
    EXPECT_EQ(s.SzenUse, 1);
    EXPECT_EQ(s.SzenMeth, 3);
    EXPECT_EQ(s.SzenNum, 2);
    // Two rows give a table of size 3 because rows count from 1 and row 0 stays unused.
    ASSERT_EQ(s.scenarioTable.size(), 3u);
    // A row read across two lines; the rest of the line of its 14th number is skipped.
    const ScenarioRow row1{0, 100, 200, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 0.5, 1.0, 0};
    // The first two numbers are coordinates and stay as written. With SzenMeth 3 the twelve
    // monthly values are percentages turned into factors: 10 becomes 1 + 10/100 = 1.1, -50 becomes
    // 0.5 and 0 becomes 1. Columns 0 and 15 are not filled from the file and stay 0.
    const ScenarioRow row2{0, 300, 400, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07, 1.08, 1.09, 1.1, 1.11, 1.12, 0};
    for (std::size_t c = 0; c < row1.size(); ++c) {
        EXPECT_DOUBLE_EQ(s.scenarioTable[1][c], row1[c]) << "row 1 column " << c;
        EXPECT_DOUBLE_EQ(s.scenarioTable[2][c], row2[c]) << "row 2 column " << c;
    }
    EXPECT_EQ(Banner(s),
              "temperature interpolated with idw from stations.txt, zones from zones.asc, weighting =  2.0,  "
              "maxentf =    30000, control file run.ctl, additional columns: 2");
}

// The long run of blanks in the replaced text matters: it hits the idw weight line and not "2
// method" further up. With weight 3 the maximum distance stays 30000 instead of being squared.
TEST_F(MeteoSectionTest, RegressionSectionReadsTheUnusedStationLineAndKeepsOtherScenarioValues) {
    const MeteoSection s = Read(Replaced(Section(
                                             "2   method\n"
                                             "unused.txt\n"
                                             "coefficients.reg  regression file\n",
                                             "1   SzenUse\n"
                                             "1   SzenMeth\n"
                                             "1   SzenNum\n"
                                             "1 2 3 4 5 6 7 8 9 10 11 12 13 14\n"),
                                         "2                 idw weight", "3   idw weight"));
    EXPECT_EQ(s.stationFiles.at(0).fileName, "unused.txt");
    // A station line without the AdditionalColumns keyword means no additional columns.
    EXPECT_EQ(s.stationFiles[0].additionalColumns, 0);
    EXPECT_EQ(s.regressionFileName, "coefficients.reg");
    EXPECT_EQ(s.idwWeight, 3);
    EXPECT_EQ(s.maxDistance, 30000);
    ASSERT_EQ(s.scenarioTable.size(), 2u);
    // The fourteen numbers go to columns 1 to 14, so here each value equals its column number.
    // SzenMeth 1 keeps them as written; as percentages, column 3 would hold 1.03.
    EXPECT_EQ(s.scenarioTable[1][3], 3);
    EXPECT_EQ(s.scenarioTable[1][14], 14);
    EXPECT_EQ(Banner(s),
              "temperature interpolated with regression from  coefficients.reg, zones from zones.asc, control file: "
              "run.ctl");
}

// Method 6 takes two station lines, which moves the regression line one further down. The second
// line starts with blanks and has a blank after the equals sign, and both must be accepted.
TEST_F(MeteoSectionTest, TwoStationFilesAndMonthlyScenarioGrids) {
    std::string months;
    // Month 4 is later rewritten with an empty line in front, leading blanks and no remark. The
    // names must still be assigned to the right months.
    for (int m = 1; m <= 12; ++m) months += "scen" + std::to_string(m) + ".asc   month " + std::to_string(m) + "\n";
    const MeteoSection s = Read(Section(
        "6   method\n"
        "gradients.txt  AdditionalColumns=1\n"
        "   residuals.txt  columns: AdditionalColumns= 3 (two of them text)\n"
        "unused.reg\n",
        "1   SzenUse\n"
        "5   SzenMeth\n" +
            Replaced(months, "scen4.asc   month 4\n", "\n  scen4.asc\n")));
    ASSERT_EQ(s.stationFileCount, 2);
    EXPECT_EQ(s.stationFiles.at(0).fileName, "gradients.txt");
    EXPECT_EQ(s.stationFiles[0].additionalColumns, 1);
    EXPECT_EQ(s.stationFiles.at(1).fileName, "residuals.txt");
    EXPECT_EQ(s.stationFiles[1].additionalColumns, 3);
    EXPECT_EQ(s.regressionFileName, "unused.reg");
    EXPECT_EQ(s.SzenMeth, 5);
    // Method 5 takes twelve grid names in place of a row count and a table, so SzenNum keeps 0.
    EXPECT_EQ(s.SzenNum, 0);
    for (int m = 1; m <= 12; ++m) {
        // The names are indexed by the month number itself, 1 to 12.
        EXPECT_EQ(s.monthlyScenarioGridNames[static_cast<std::size_t>(m)], "scen" + std::to_string(m) + ".asc");
    }
    EXPECT_EQ(Banner(s),
              "temperature interpolated with bilinear interpolation of gradients (gradients.txt, add. col.: 1) and "
              "residuals (residuals.txt, add. col.: 3), linearly combined, zones from zones.asc, control file "
              "run.ctl");
}

// Line 3 of the elevation regression methods: the parameters in place of the regression file name.
TEST_F(MeteoSectionTest, ParameterLinesOfTheElevationMethods) {
    struct Case {
        int method;
        std::string line;
        double lower, upper, tolerance;
        int overlap;
        double cluster, lapse, fixedUpper;
        int pType;
    };
    // Methods 10 and 11 need five numbers, and a sixth sets the lapse rate, which is otherwise
    // -9999. Method 12 needs the lapse rate alone; an inversion height and an upper lapse rate may
    // follow as a pair. Without them both fields hold -9999. Only the word "P-type" sets the flag,
    // and "other" in the same place leaves it 0.
    const std::vector<Case> cases = {
        {10, "100 900 0.5 3 2000", 100, 900, 0.5, 3, 2000, -9999, 0, 0},
        {11, "100 900 0.5 3 2000 -0.0065 more", 100, 900, 0.5, 3, 2000, -0.0065, 0, 0},
        {12, "-0.0065", 0, -9999, 0, 0, 0, -0.0065, -9999, 0},
        {12, "-0.0065 800 -0.004", 0, 800, 0, 0, 0, -0.0065, -0.004, 0},
        {12, "-0.0065 800 -0.004 P-type", 0, 800, 0, 0, 0, -0.0065, -0.004, 1},
        {12, "-0.0065 800 -0.004 other", 0, 800, 0, 0, 0, -0.0065, -0.004, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // SzenUse 0: what follows is not read.
        const MeteoSection s = Read(Section(std::to_string(c.method) + "\nstations.txt\n" + c.line + "\n",
                                            "0   SzenUse\nnot a number\n"));
        EXPECT_EQ(s.lowerInversionHeight, c.lower);
        EXPECT_EQ(s.upperInversionHeight, c.upper);
        EXPECT_EQ(s.tolerance, c.tolerance);
        EXPECT_EQ(s.overlap, c.overlap);
        EXPECT_EQ(s.clusterRange, c.cluster);
        EXPECT_EQ(s.lapseRate, c.lapse);
        EXPECT_EQ(s.fixedUpperLapseRate, c.fixedUpper);
        EXPECT_EQ(s.pTypeFlag, c.pType);
        EXPECT_EQ(s.regressionFileName, "");
        // The right grid name after the parameter line shows that the line was used up to its end,
        // even with "more" behind the last number.
        EXPECT_EQ(s.resultGridName, "temp.grd");
        EXPECT_EQ(s.SzenUse, 0);
        EXPECT_EQ(s.SzenMeth, 0);
        EXPECT_TRUE(s.scenarioTable.empty());
    }
}

TEST_F(MeteoSectionTest, FailuresOfTheSection) {
    const std::string idwHead = "1\nstations.txt\nnone.reg\n";
    std::string elevenMonths = "1\n5\n";
    // This text is later put together without Section(), so that the file ends after the eleventh
    // name and no section header stands where the twelfth is expected.
    for (int m = 1; m <= 11; ++m) elevenMonths += "scen" + std::to_string(m) + ".asc\n";
    struct Case {
        std::string name;
        std::string content;
        int code;
        std::string message;
    };
    // Code 17 goes with a missing section, value or grid name, 48 with the scenario table and 49
    // with station and parameter lines. Rows and columns of the table count from 1 in the
    // messages: "1 2 3 4 x" fails at column 5. Station files count from 0. The name of 1200
    // characters is one longer than the longest accepted.
    const std::vector<Case> cases = {
        {"no section", kOtherSection, 17, "error in control file, [temperature]; (EOF)not found!"},
        {"line 15 names the upper limit", Replaced(Section(idwHead), "-41 ", "x "), 17,
         "error in control file, upper limit of results in ; temperaturenot found!"},
        {"line 16 names the lower replacement", Replaced(Section(idwHead), "50 ", "x "), 17,
         "error in control file, lower replacement for limit-exceeding results in ; temperaturenot found!"},
        {"eleven monthly grids", kOtherSection + "[temperature]\n" + idwHead + kMiddle + elevenMonths, 17,
         "error in control file: scenario grid for month 12 in temperature not found!\nThere have to be exactly 12 "
         "filenames after the sceario application mode\nreferring to each of the 12 months if using scenario "
         "method 5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed there\n (for backwards "
         "compatibility reasons)"},
        {"monthly grid name too long", Section(idwHead, "1\n6\n" + std::string(1200, 'g') + "\n"), 17,
         "error in control file " + module.symbolFileName +
             ", scenario grid for month 1 in temperature: file name longer than 1199 characters"},
        {"scenario table", Section(idwHead, "1\n0\n2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n1 2 3 4 x\n"), 48,
         "error! scenario-data row 2, column 5 in temperature: read error!"},
        {"scenario table short", Section(idwHead, "1\n2\n1\n1 2 3\n"), 48,
         "error! scenario-data row 1, column 4 in temperature: read error!"},
        {"station line without a word", Section("1\n   \nnone.reg\n"), 49,
         "error reading station data file name nr. 0 for interpolation of temperature"},
        {"second station line without a word", Section("8\nfirst.txt\n\nnone.reg\n"), 49,
         "error reading station data file name nr. 1 for interpolation of temperature"},
        {"four regression parameters", Section("10\nstations.txt\n100 900 0.5 3\n"), 49,
         "error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> <tolerance> "
         "<overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of temperature"},
        {"lapse rate and inversion only", Section("12\nstations.txt\n-0.0065 800\n"), 49,
         "error reading the required parameter \"lapse rate\" and/or optional parameters inversion_hight and fix "
         "upper lapse rate for interpolation of temperature"},
        {"no lapse rate", Section("12\nstations.txt\n\n"), 49,
         "error reading the required parameter \"lapse rate\" and/or optional parameters inversion_hight and fix "
         "upper lapse rate for interpolation of temperature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseControlFile(c.content);
        // Drops what was logged before the call, so that the text taken afterwards belongs to this
        // case.
        capture.Take();
        EXPECT_EQ(ThrownCode([&] { ReadMeteoSection(module, capture.log()); }), c.code);
        const std::string console = capture.Take();
        // Other lines may come before the error, so just the end of the console text is compared.
        EXPECT_TRUE(console.ends_with(c.message + "\n")) << console;
    }
}

// The method code is refused only by the banner, after the whole section was read.
TEST_F(MeteoSectionTest, MethodOutsideTheRangeIsRefusedByTheBanner) {
    // 0 and 13 are the nearest codes outside 1 to 12. The reader treats both like a method with
    // one station file and still reads the scenario table behind it.
    for (const int method : {0, 13}) {
        const MeteoSection s = Read(Section(std::to_string(method) + "\nstations.txt\nnone.reg\n",
                                            "1\n2\n1\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n"));
        EXPECT_EQ(s.stationFileCount, 1);
        EXPECT_EQ(s.SzenNum, 1);
        capture.Take();
        EXPECT_EQ(ThrownCode([&] { Banner(s); }), 53);
        EXPECT_EQ(capture.Take(),
                  "error! interpolation method has to range from 1..12 (here: " + std::to_string(method) + ")\n\n");
    }
}

TEST_F(MeteoSectionTest, BannersOfTheStationMethods) {
    // One section is read and then copied with another method code, which works because the banner
    // is built from the fields of the section alone. The fraction 0.25 is printed with one decimal
    // and appears as 0.2.
    const MeteoSection base = Read(Section("1\nstations.txt AdditionalColumns=4\nnone.reg\n"));
    const std::vector<std::pair<int, std::string>> cases = {
        {3, "temperature interpolated with idw+regression from stations.txt, zones from zones.asc,weighting =  2.0, "
            "fraction distance: =  0.2 max distance =    30000, control file run.ctl, additional columns: 4"},
        {4, "temperature interpolated with Thiessen from stations.txt, zones from zones.asc, control file run.ctl, "
            "additional columns: 4"},
        {7, "temperature interpolated with bicubic spline interpolation (stations.txt, add. col.: 4), zones from "
            "zones.asc, control file run.ctl"},
        {9, "temperature read in from grids containing already interpolated data (stations.txt, add. col.: 4) zones "
            "from zones.asc, control file run.ctl"},
        {12, "temperature interpolated with Thiessen plus elevation lapserate, all values taken from stations.txt, "
             "control file run.ctl"},
    };
    for (const auto& [method, banner] : cases) {
        MeteoSection s = base;
        s.method = method;
        EXPECT_EQ(Banner(s), banner);
    }
}

TEST_F(MeteoSectionTest, ControlFileIsOpenedAndClosedAroundTheSection) {
    // The file is only written, not opened as Read() does it, because ReadMeteoControlFile has to
    // open it from symbolFileName itself.
    testing_support::WriteFile(module.symbolFileName, Section("4\nstations.txt\nnone.reg\n"));
    const MeteoSection s = ReadMeteoControlFile(module, capture.log());
    EXPECT_EQ(s.method, 4);
    // After the call the module must hold no open file. A name that cannot be opened ends with
    // code 28 before any section is searched.
    EXPECT_FALSE(module.controlFile);

    module.symbolFileName = (capture.dir() / "missing.ctl").string();
    capture.Take();
    EXPECT_EQ(ThrownCode([&] { ReadMeteoControlFile(module, capture.log()); }), 28);
    EXPECT_EQ(capture.Take(), "error opening " + module.symbolFileName + "\n");
}

}  // namespace
